#pragma once

// Text trimming of the host probes. Each works through a 64-byte buffer (at
// most 63 characters kept), copies the result back over its argument and
// returns the new length, or -1 for a null argument. Any thread.
int trim_blank(char* text);
int trim_return(char* text);
int trim(char* text);
int delete_char(char* text, char c);
// Cuts a three-byte UTF-8 character that the first len bytes end inside.
int delete_halfchn(char* text, int len);
