/*
 * Each accessor answers the Host's own fake when set, else the build's shared instance.
 */
#include "platforms/host.h"

#include "platforms/sapi.h"
#include "platforms/windows_calls.h"

namespace platforms {

WindowsCalls& Host::win() const { return windows ? *windows : windows_calls(); }
Sapi& Host::speech() const { return sapi ? *sapi : system_sapi(); }

}  // namespace platforms
