#include "entities/bullet.hpp"
