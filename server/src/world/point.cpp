#include "world/point.hpp"
