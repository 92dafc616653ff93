#pragma once

// The whole command, as main runs it: the usage text, the arguments and their
// echo, the normalised name, the substitution in the file and the closing
// banner. Returns the exit status (0 done, 2 too few or invalid arguments);
// a failure to write ends the process itself, with status 1.
int rodar_o_comando(int argc, char** argv);
