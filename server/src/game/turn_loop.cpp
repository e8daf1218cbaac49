#include "game/turn_loop.hpp"
