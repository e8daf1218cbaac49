#include "entities/bot_positions.hpp"
