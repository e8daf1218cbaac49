#include "entities/bot.hpp"
