#include "entities/bot_classes.hpp"
