#include "protocol/spawning.hpp"
