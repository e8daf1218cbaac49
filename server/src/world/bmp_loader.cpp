#include "world/bmp_loader.hpp"
