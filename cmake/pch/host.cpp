// Gives a precompiled header a target to be built in.
