/*
 * Turns a run's report into JSON, one camelCase key per field; a field added to SyncReport reaches
 * the page only if it is also assigned here.
 */
#include "sync/report.hpp"

namespace velmor::sync {

Json to_json(const SyncReport& r) {
  Json out = Json::object();
  out["uploaded"] = r.uploaded;
  out["downloaded"] = r.downloaded;
  out["deletedLocal"] = r.deleted_local;
  out["deletedRemote"] = r.deleted_remote;
  out["conflicts"] = r.conflicts;
  out["deferred"] = r.deferred;
  out["warnings"] = r.warnings;
  out["conflictFiles"] = r.conflict_files;
  out["deletedLocalFiles"] = r.deleted_local_files;
  out["deletedRemoteFiles"] = r.deleted_remote_files;
  return out;
}

}  // namespace velmor::sync
