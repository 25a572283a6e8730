# Fails a test with the reason given in MESSAGE (for a test that cannot run on this machine).
message(FATAL_ERROR "${MESSAGE}")
