# End-to-end tests: the real programs, driven by scripts, on both builds (under Wine for Windows).
