#include "world/trace.hpp"
