/*
 * Answers REST-style requests arriving on a local message port from the live state of the SDK's
 * signed-in session. The port callback decodes a request and posts it to the scheduler, where
 * answer() picks a branch by the request's "SEL" string, reads or changes the session and calls a
 * send function that posts the encoded reply under the request's id. Some branches send later,
 * from a session callback, so the send function holds only weak references and can outlive the
 * service. The shared State holds the last os-session id and also serves as the sign that the
 * service still exists.
 */
#include "platform/sdk/SimulatedRESTService.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include "platform/sdk/DownloadURLCheck.h"
#include "platform/sdk/SimulatedSDK.h"
#include "base/Hex.h"

namespace Vantrel::Platform {

namespace {

using Dict = PropertyList::Dictionary;

PropertyList text(const std::string& s) { return PropertyList::string(s); }

// The session id has three forms: nullopt leaves "os_session_id" out of the reply, a null value
// sends the key as an explicit null, and a string hands out an id.
PropertyList reply(int status, PropertyList body, std::optional<PropertyList> sessionId = std::nullopt) {
  PropertyList r = PropertyList::dictionary({{"status", PropertyList::integer(status)}, {"body", std::move(body)}});
  if (sessionId) r.set("os_session_id", std::move(*sessionId));
  return r;
}

PropertyList error(int status, const std::string& message) {
  return reply(status, PropertyList::dictionary({{"error", text(message)}}));
}

// The count is in bytes, not digits: 16 random bytes become 32 hex characters. Each byte is the
// low 8 bits of one draw from the device.
std::string randomHex(std::size_t count) {
  std::random_device device;
  std::string bytes(count, '\0');
  for (char& b : bytes) b = static_cast<char>(device() & 0xffu);
  return hex_encode(bytes);
}

// A session without a user yields the fields of a default-constructed VNTUser. It is declared
// first so that the reference can bind to it and stay valid until the dictionary is built.
PropertyList userJson(const VNTUserSession& session) {
  const VNTUser empty;
  const VNTUser& user = session.user() ? *session.user() : empty;
  return PropertyList::dictionary(
      {{"id", text(user.identifier)}, {"name", text(user.name())}, {"email", text(user.email)}});
}

PropertyList projectJson(const VNTWorkspace& w) {
  return PropertyList::dictionary({{"id", text(w.identifier)},
                                   {"name", text(w.name)},
                                   {"web_url", text(w.webURL)},
                                   {"assets_url", text(w.assetsURL)}});
}

// The kind comes from the caller because it is decided by the list the transfer was found in. The
// "error" key is present only for a transfer that has an error, so a client can test for the key
// itself.
PropertyList transferJson(const VNTTransfer& t, const char* kind) {
  PropertyList j = PropertyList::dictionary({{"id", text(t.identifier)},
                                             {"name", text(t.name)},
                                             {"kind", text(kind)},
                                             {"path", text(t.fileURL)},
                                             {"total_bytes", PropertyList::integer(t.totalBytes)},
                                             {"fraction_completed", PropertyList::real(t.fractionCompleted())},
                                             {"finished", PropertyList::boolean(t.finished())},
                                             {"paused", PropertyList::boolean(t.paused())}});
  if (t.error()) j.set("error", text(t.error()->localizedDescription));
  return j;
}

// Every transfer of the session with its list's kind.
std::vector<std::pair<std::shared_ptr<VNTTransfer>, const char*>> allTransfers(const VNTUserSession& s) {
  // The result is a snapshot that shares ownership of the transfers, so a caller may cancel one
  // while looping even if the session's own lists change. Uploads come first, then downloads, then
  // completed ones; a lookup by id takes the first match in that order.
  std::vector<std::pair<std::shared_ptr<VNTTransfer>, const char*>> out;
  for (const auto& t : s.uploader()->transfers()) out.emplace_back(t, "upload");
  for (const auto& t : s.downloader()->transfers()) out.emplace_back(t, "download");
  for (const auto& t : s.completedTransfers()) out.emplace_back(t, "completed");
  return out;
}

}  // namespace

struct SimulatedRESTService::State {
  std::string osSessionId;  // the os-session handed out last; empty: none
};

// The sender is built from the member ports_, as the parameter has been moved from by then.
// Members initialise in declaration order, so the class must declare ports_ ahead of sender_.
SimulatedRESTService::SimulatedRESTService(std::weak_ptr<VantrelSDK> sdk, std::shared_ptr<Scheduler> scheduler,
                                           std::shared_ptr<MessagePorts> ports, std::string* error,
                                           std::chrono::milliseconds replyTimeout)
    : sdk_(std::move(sdk)), scheduler_(std::move(scheduler)), ports_(std::move(ports)),
      state_(std::make_shared<State>()),
      sender_(std::make_shared<MessagePortSender>(
          ports_, kRESTReplyPort, replyTimeout, replyTimeout, [](int32_t id, MessagePortSendResult result) {
            VNTLogFormat(VNTLogLevelWarning, "SDKClient", "Dropped the REST reply %d (message port result %d)",
                         static_cast<int>(id), static_cast<int>(result));
          })) {
  // The port's thread decodes; the main loop answers (and may find us gone).
  std::weak_ptr<State> alive = state_;
  // Held weakly so that a reply still pending in a session callback does not keep the sender alive
  // after the destructor has dropped it; such a reply is discarded.
  std::weak_ptr<MessagePortSender> sender = sender_;
  port_ = ports_->create_local(
      kRESTRequestPort,
      [this, alive, sender, sdk = sdk_, scheduler = scheduler_](int32_t id, const std::string& data) {
        // With the SDK gone (the application quits) the main loop may be gone too.
        if (sdk.expired()) return;
        std::optional<PropertyList> request = decode_archive(data);
        if (!request || !request->is_dictionary()) return;  // nothing to answer: the bridge times it out
        scheduler->post([this, alive, sender, id, request = std::move(*request)] {
          // This check is what makes the use of this valid, and it holds only if the service is
          // destroyed on the same loop that runs the task: the lock is not kept while answer()
          // runs.
          if (!alive.lock()) return;
          answer(request, [sender, id](PropertyList r) {
            if (const std::shared_ptr<MessagePortSender> s = sender.lock()) s->post(id, encode_archive(r));
          });
        });
      },
      error);
}

SimulatedRESTService::~SimulatedRESTService() {
  port_.reset();  // waits for a running callback; posted answers then find the state gone
  state_.reset();
  sender_.reset();  // waits for the reply being handed over, at most its timeouts
}

// Runs on the scheduler's loop. The session check precedes the routing, so an unknown selector
// gets 401 while nobody is signed in and 404 otherwise. Branches that finish asynchronously copy
// send into their callback, since this call has returned by then.
void SimulatedRESTService::answer(const PropertyList& request, Reply send) {
  const PropertyList* selPtr = request.find("SEL");
  const std::string sel = selPtr ? selPtr->text() : std::string();
  // Missing or non-dictionary params count as an empty dictionary, so each branch reports its own
  // missing field. It is static because params is a reference that needs an object to bind to.
  static const PropertyList kNoParams = PropertyList::dictionary();
  const PropertyList* paramsPtr = request.find("params");
  const PropertyList& params = paramsPtr && paramsPtr->is_dictionary() ? *paramsPtr : kNoParams;
  // A missing key, a value that is not a string and an empty string all give nullopt, so the
  // branches below need no separate test for empty text.
  const auto param = [&](const char* name) -> std::optional<std::string> {
    const PropertyList* p = params.find(name);
    if (!p || !p->is_string() || p->text().empty()) return std::nullopt;
    return p->text();
  };
  // The limit is inclusive and counts bytes, not characters: an accented letter that takes two
  // bytes in UTF-8 counts twice.
  const auto nameTooLong = [](const std::string& name) { return name.size() > kRESTMaxNameBytes; };
  const std::string nameTooLongError = "A project name is at most " + std::to_string(kRESTMaxNameBytes) + " bytes.";

  const std::shared_ptr<VantrelSDK> sdk = sdk_.lock();
  const std::shared_ptr<VNTUserSession> session = sdk ? sdk->restProvider().currentSession() : nullptr;
  if (!session || !session->user()) return send(error(401, "Not signed in."));
  VNTUserSession& s = *session;

  if (sel == "getV1SessionsVantrel:" || sel == "postV1SessionsVantrel:") {
    return send(reply(200, PropertyList::dictionary({{"user", userJson(s)}})));
  }
  // Only the os-session id is cleared. The SDK session stays signed in, so the next request still
  // passes the check above.
  if (sel == "deleteV1SessionsVantrel:") {
    state_->osSessionId.clear();
    return send(reply(200, PropertyList::dictionary(), PropertyList::null()));
  }
  // Each call replaces the id handed out before; only the latest one is remembered.
  if (sel == "postV1Ossessions:") {
    state_->osSessionId = randomHex(16);
    return send(reply(201, PropertyList::dictionary({{"user", userJson(s)}}), text(state_->osSessionId)));
  }
  if (sel == "postV1OssessionsChallenge:") {
    return send(reply(200, PropertyList::dictionary({{"challenge", text(randomHex(16))}})));
  }
  // The figures are current list lengths, not limits. Transfers in completedTransfers() are not
  // added in.
  if (sel == "getV1AccountQuotas:") {
    return send(reply(200, PropertyList::dictionary({{"quotas", PropertyList::dictionary({
        {"projects", PropertyList::integer(static_cast<int64_t>(s.workspaces().size()))},
        {"uploads", PropertyList::integer(static_cast<int64_t>(s.uploader()->transfers().size()))},
        {"downloads", PropertyList::integer(static_cast<int64_t>(s.downloader()->transfers().size()))}})}})));
  }

  // Projects are the session's workspaces.
  const auto projectList = [&] {
    // Null entries are skipped, so this list can be shorter than the "projects" figure in the
    // quotas, which counts them.
    PropertyList::Array items;
    for (const auto& w : s.workspaces())
      if (w) items.push_back(projectJson(*w));
    return PropertyList::array(std::move(items));
  };
  if (sel == "getV1Projects:" || sel == "getV2Projects:") {
    return send(reply(200, PropertyList::dictionary({{"projects", projectList()}})));
  }
  if (sel == "postV1Projects:") {
    const std::optional<std::string> name = param("name");
    if (!name) return send(error(400, "A project needs a name."));
    if (nameTooLong(*name)) return send(error(400, nameTooLongError));
    s.createNewWorkspaceWithName(*name, [send](std::shared_ptr<VNTWorkspace> w, std::optional<VNTError> e) {
      if (!w) return send(error(400, e ? e->localizedDescription : "The project could not be created."));
      send(reply(201, PropertyList::dictionary({{"project", projectJson(*w)}})));
    });
    // Without this return the call would run on to the final 404 and send a second reply for the
    // same id.
    return;
  }
  if (sel == "getV1Projects_:" || sel == "putV1Projects_:" || sel == "deleteV1Projects_:" ||
      sel == "getV1Projects_Checkpoints:") {
    const std::optional<std::string> id = param("project_id");
    if (!id) return send(error(400, "No project id."));
    // A copy of the list, which the rename and delete branches edit and hand back through
    // setWorkspaces(). The entries are shared pointers, so a rename changes the session's own
    // workspace object. The iterator below points into this copy.
    VNTWorkspaceList workspaces = s.workspaces();
    auto it = std::find_if(workspaces.begin(), workspaces.end(),
                           [&](const std::shared_ptr<VNTWorkspace>& w) { return w && w->identifier == *id; });
    if (it == workspaces.end()) return send(error(404, "No such project."));
    if (sel == "getV1Projects_:") return send(reply(200, PropertyList::dictionary({{"project", projectJson(**it)}})));
    if (sel == "getV1Projects_Checkpoints:") {
      // A checkpoint per finished upload into the session.
      PropertyList::Array checkpoints;
      for (const auto& t : s.completedTransfers()) {
        // rfind with position 0 is a prefix test: an identifier such as "upload-3" passes,
        // "download-3" does not. Uploads that ended with an error are left out.
        if (t->identifier.rfind("upload", 0) == 0 && t->finished() && !t->error()) {
          checkpoints.push_back(PropertyList::dictionary({{"transfer_id", text(t->identifier)}, {"name", text(t->name)}}));
        }
      }
      return send(reply(200, PropertyList::dictionary({{"checkpoints", PropertyList::array(std::move(checkpoints))}})));
    }
    if (sel == "putV1Projects_:") {
      const std::optional<std::string> name = param("name");
      if (!name) return send(error(400, "A project needs a name."));
      if (nameTooLong(*name)) return send(error(400, nameTooLongError));
      // The pointer is taken out first because moving the list away leaves the iterator unusable,
      // and the reply still needs the workspace.
      const std::shared_ptr<VNTWorkspace> renamed = *it;
      renamed->name = *name;
      s.setWorkspaces(std::move(workspaces));  // tells the session's observers of the new name
      return send(reply(200, PropertyList::dictionary({{"project", projectJson(*renamed)}})));
    }
    // Only deleteV1Projects_: gets this far; the other three selectors of this branch have
    // returned.
    workspaces.erase(it);
    s.setWorkspaces(std::move(workspaces));
    return send(reply(200, PropertyList::dictionary()));
  }

  if (sel == "getV1Transfers:") {
    PropertyList::Array items;
    for (const auto& [t, kind] : allTransfers(s)) items.push_back(transferJson(*t, kind));
    return send(reply(200, PropertyList::dictionary({{"transfers", PropertyList::array(std::move(items))}})));
  }
  if (sel == "getV1Transfers_:" || sel == "putV1Transfers_:") {
    const std::optional<std::string> id = param("transfer_id");
    if (!id) return send(error(400, "No transfer id."));
    for (const auto& [t, kind] : allTransfers(s)) {
      if (t->identifier != *id) continue;
      if (sel == "putV1Transfers_:") {
        const std::string action = param("action").value_or("");
        if (action == "pause" || action == "resume") {
          t->setPaused(action == "pause");
        } else if (action == "cancel") {
          // The snapshot's pointer keeps the transfer alive for the reply below, whatever the
          // session does with its lists.
          s.cancelTransfer(t);
        } else {
          return send(error(400, "The action is pause, resume or cancel."));
        }
      }
      // Both selectors end here. The fields are read after the action, but the kind dates from
      // before it: a cancelled upload is still reported as "upload".
      return send(reply(200, PropertyList::dictionary({{"transfer", transferJson(*t, kind)}})));
    }
    return send(error(404, "No such transfer."));
  }
  if (sel == "postV1Transfers:") {
    // An upload of a local file or folder into a project, or a download of a URL.
    if (const std::optional<std::string> url = param("url")) {
      // The same check as a URL handed to the application.
      if (!isAcceptedDownloadURL(*url, sdk->environments())) {
        return send(error(400, "Only https URLs on the platform's hosts can be downloaded."));
      }
      // A request carrying both "url" and "path" is handled as a download and its path is ignored.
      // The 202 reply names no transfer.
      s.downloadUrl(*url, [send](std::optional<VNTError> e) {
        if (e) return send(error(400, e->localizedDescription));
        send(reply(202, PropertyList::dictionary()));
      });
      return;
    }
    const std::optional<std::string> path = param("path");
    const std::optional<std::string> project = param("project_id");
    // The first character exists because param() never returns an empty string. A null byte is
    // refused since system calls would stop at it: "/a", a null and "b" would be checked as "/a"
    // while the session received the longer string.
    if (!path || !project || (*path)[0] != '/' || path->find('\0') != std::string::npos) {
      return send(error(400, "An upload needs an absolute \"path\" and a \"project_id\"."));
    }
    if (!s.workspaceFromID(*project)) return send(error(404, "No such project."));
    // With an error code these calls return false instead of throwing, so an unreadable or missing
    // path ends in the 400 below. So does a path that is neither a folder nor a regular file, such
    // as a socket.
    std::error_code ec;
    const bool directory = std::filesystem::is_directory(*path, ec);
    if (!directory && !std::filesystem::is_regular_file(*path, ec)) return send(error(400, "No such file."));
    if (std::optional<VNTError> e = s.uploadAndPublishNewRevision(*path, directory, *project, false, "")) {
      return send(error(400, e->localizedDescription));
    }
    // A folder is listed once its size is added up: the answer waits for that,
    // and names this request's own transfer whatever else was handed over since.
    auto answer = [send, weak = std::weak_ptr<VNTUserSession>(session)](std::shared_ptr<VNTTransfer> upload) {
      // The user may sign out while the folder's size is being added up. The weak reference lets
      // the session go in the meantime, and the request then ends with 401.
      const auto signedIn = weak.lock();
      if (!signedIn) return send(error(401, "Not signed in."));
      // With no transfer to name, the upload still counts as accepted and the body stays empty.
      if (!upload) return send(reply(201, PropertyList::dictionary()));
      send(reply(201, PropertyList::dictionary({{"transfer", transferJson(*upload, "upload")}})));
    };
    if (const auto simulated = std::dynamic_pointer_cast<SimulatedSDK>(sdk)) {
      return simulated->whenHandedOverListed(std::move(answer));
    }
    // Any other SDK is answered at once with the last entry of the uploader's list, or with the
    // empty 201 if the list has none.
    const VNTTransferList& uploads = s.uploader()->transfers();
    return answer(uploads.empty() ? nullptr : uploads.back());
  }
  if (sel == "postV3Messages:") {
    const std::optional<std::string> project = param("project_id");
    const std::optional<std::string> message = param("text");
    if (!project || !message) return send(error(400, "A message needs a \"project_id\" and a \"text\"."));
    // The length is checked before the project is looked up, so an overlong text for an unknown
    // project gets 400, not 404.
    if (message->size() > kRESTMaxTextBytes) {
      return send(error(400, "A message text is at most " + std::to_string(kRESTMaxTextBytes) + " bytes."));
    }
    if (!s.workspaceFromID(*project)) return send(error(404, "No such project."));
    s.publishText(*message, *project, [send](std::optional<VNTError> e) {
      if (e) return send(error(400, e->localizedDescription));
      send(reply(201, PropertyList::dictionary()));
    });
    return;
  }
  // The list is empty whatever postV3Messages: has published.
  if (sel == "getV2Messages:") return send(reply(200, PropertyList::dictionary({{"messages", PropertyList::array()}})));
  // A request without "SEL" ends here too, as its selector is the empty string.
  send(error(404, "No such route."));
}

}  // namespace Vantrel::Platform
