#pragma once
// A driver's hook into long solves: while one is set, cgamp calls it after
// every sweep, so that a process busy with a row that takes an hour can still
// answer messages between sweeps. The hook must not draw from the random
// source or touch the solve's arrays; with none set (the default) a sweep
// costs one pointer test more and nothing else changes.

using SweepHook = void (*)(void* ctx);

// Sets the hook for this process; nullptr removes it.
void set_sweep_hook(SweepHook hook, void* ctx);

// Calls the hook, if one is set.
void run_sweep_hook();
