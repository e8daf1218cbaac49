#include "world/spawn_assignment.hpp"
