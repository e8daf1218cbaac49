#include "runner/configuration.hpp"
