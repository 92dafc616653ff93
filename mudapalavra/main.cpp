/*
 * Hands the raw arguments to rodar_o_comando, whose result becomes the exit status.
 */
#include "driver.h"

int main(int argc, char** argv) { return rodar_o_comando(argc, argv); }
