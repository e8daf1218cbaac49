#include "protocol/turn_message.hpp"
