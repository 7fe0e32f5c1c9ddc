/*
 * Holds one hook and its context for the whole process; setting replaces both together.
 */
#include "sweep_hook.hpp"

namespace {

SweepHook current_hook = nullptr;
void* current_ctx = nullptr;

}  // namespace

void set_sweep_hook(SweepHook hook, void* ctx)
{
    current_hook = hook;
    current_ctx = ctx;
}

void run_sweep_hook()
{
    if (current_hook)
        current_hook(current_ctx);
}
