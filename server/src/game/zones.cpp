#include "game/zones.hpp"
