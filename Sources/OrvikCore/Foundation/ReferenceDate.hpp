// Dates as the profile files store them: seconds since 2001-01-01 00:00:00 UTC in a 64-bit float.
// Only the wall clock lives here; components that stamp dates take a clock function so tests can fix it.
#pragma once

namespace ReferenceDate {

// Seconds from the Unix epoch (1970-01-01) to the reference date (2001-01-01), both UTC.
inline constexpr double unixOffset = 978307200.0;

// The system's wall clock as seconds since the reference date, with sub-second precision.
double now();

} // namespace ReferenceDate
