/*
 * Turns the native layer's last failure text into an exception.
 */
#include "ProbeError.hpp"

#include "ow.h"

ProbeError ProbeError::native() { return ProbeError(ow_last_error()); }
