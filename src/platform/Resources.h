#pragma once

// The program's pictures (tool-bar actions, dialogs) live in a resource compiled into this
// static library; the forms call this before they load one.
void InitResources();
