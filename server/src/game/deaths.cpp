#include "game/deaths.hpp"
