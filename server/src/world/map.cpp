#include "world/map.hpp"
