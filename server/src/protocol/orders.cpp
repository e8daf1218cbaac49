#include "protocol/orders.hpp"
