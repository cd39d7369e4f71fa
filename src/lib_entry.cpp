// The shared library is made of vt_internal; this unit only gives the target a source of its own.
