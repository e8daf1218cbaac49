#include "game/bot_actions.hpp"
