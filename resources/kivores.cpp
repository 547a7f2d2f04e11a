// libkivores.so, the resource library beside the program: its version record
// and the strings it supplies under the program's ids.
#include "resourcelib.h"

namespace {
const StringResource kStrings[] = {
    {57344, "Corvane"},
};
}  // namespace

extern "C" __attribute__((visibility("default"))) const StringResource* kivores_strings(size_t* count) {
    *count = sizeof kStrings / sizeof kStrings[0];
    return kStrings;
}
