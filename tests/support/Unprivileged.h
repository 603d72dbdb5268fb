#pragma once

#include <optional>

// Permissions do not bind the superuser, and CI runs as root: a test of what a refused write
// does runs itself again, alone, in a child process as the unprivileged user "nobody". Returns
// the child's exit status (0 when the test passed there), or nothing when this process is
// unprivileged already and the test goes on here.
std::optional<int> rerunUnprivileged();
