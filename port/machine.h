// The machine module's memory device, for whoever needs another file to
// stand in for it.
#pragma once

// The file that memory accesses map from now on (the memory device unless
// changed); the descriptor and the page mapped so far are given up.
void kl_machine_device_set(const char *path);
