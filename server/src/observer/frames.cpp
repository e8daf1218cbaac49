#include "observer/frames.hpp"
