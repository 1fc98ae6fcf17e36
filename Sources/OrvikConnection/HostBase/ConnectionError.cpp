/*
 * Copies the native text at construction, before another ow_ call replaces it.
 */
#include "ConnectionError.hpp"

#include "ow.h"

ConnectionError::ConnectionError() : std::runtime_error(ow_last_error()) {}
