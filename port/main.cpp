/*
 * Sets up threads, marks the stack top, then runs the port.
 */
#include "port/port.h"

int main(int argc, char **argv) {
    kl_threads_setup();
    int top;
    kl_cstack_mark(&top);
    return kl_port_main(argc, argv);
}
