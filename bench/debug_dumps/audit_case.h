// The visibility audit's case of the debug-dump benchmark.
#pragma once

namespace Brask::Bench {

struct AuditCase {
  double audit_us = 0;  // audit_proxy_visibility_json per proxy
  double bare_us = 0;   // the same property reads and writes made bare
  int writes = 0;       // property writes per proxy
};

// A proxy with its body mesh, an overlay mesh, a health bar, three props and
// a nameplate: the audit per proxy beside the bare property accesses it makes.
AuditCase run_audit_case();

}  // namespace Brask::Bench
