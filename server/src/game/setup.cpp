#include "game/setup.hpp"
