#pragma once

// Marks the exported interface of the shared library; everything else is hidden.
#if defined(_WIN32)
#  if defined(VELORIN_TESSALINK_BUILDING)
#    define VELORIN_TESSALINK_API __declspec(dllexport)
#  else
#    define VELORIN_TESSALINK_API __declspec(dllimport)
#  endif
#else
#  define VELORIN_TESSALINK_API __attribute__((visibility("default")))
#endif
