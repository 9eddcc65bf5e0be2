// What follows the program's name on a command line, as WinMain is given it: the first word ends at a blank or
// control character outside double quotes (quotes inside it toggle), and the blanks after it are skipped. Pure.
#pragma once

const char* commandTail(const char* commandLine);
