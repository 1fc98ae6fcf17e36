# Tests that need Linux-only oracles (ICU, python3 generators). The Windows build runs the rest.
