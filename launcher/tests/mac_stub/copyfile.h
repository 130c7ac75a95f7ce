// Stand-in for macOS's <copyfile.h>, so the launcher's macOS branch compiles (not runs) here.
#pragma once
typedef unsigned int copyfile_flags_t;
#define COPYFILE_ALL 15u
int copyfile(const char* from, const char* to, void* state, copyfile_flags_t flags);
