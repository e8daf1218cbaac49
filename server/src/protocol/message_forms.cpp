#include "protocol/message_forms.hpp"
