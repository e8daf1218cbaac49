#include "runner/runner_link.hpp"
