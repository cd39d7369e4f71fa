#pragma once

// The wire-integer readers now live in core; this name stays for the callers not yet switched over.
#include "core/wire/ByteOrder.h"
