#pragma once

// An engine object's Init configures the process-wide factory when the caller has not: verbosity info,
// one log file of the largest size, in the current directory.
void EnsureFactoryConfigured();
