/*
 * Decides from the Host and Origin headers whether a request may proceed. The same strict parser
 * reads both the configured origins and the one a request sends, so the two sides are compared in
 * the same lower-case form. refusal_reason combines the host test with the allow list and turns
 * the first failure into a message.
 */
#include "brisvane/RequestGuard.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/algorithm/string/split.hpp>
#include <boost/algorithm/string/classification.hpp>

namespace Vantrel {

namespace {

struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
};

bool host_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// scheme "://" host [":" digits], nothing more; lower-cased.
std::optional<Origin> parse_origin(const std::string& text) {
  const std::size_t sep = text.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  Origin origin;
  origin.scheme = boost::algorithm::to_lower_copy(text.substr(0, sep));
  std::string rest = text.substr(sep + 3);
  const std::size_t colon = rest.find(':');
  if (colon != std::string::npos) {
    origin.port = rest.substr(colon + 1);
    rest = rest.substr(0, colon);
    if (origin.port.empty() || origin.port.size() > 5) return std::nullopt;
    for (char c : origin.port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  origin.host = boost::algorithm::to_lower_copy(rest);
  if (origin.host.empty()) return std::nullopt;
  for (char c : origin.host) {
    // The star is let through for configured patterns; allows turns it down in an origin sent by a
    // request.
    if (!host_character(c) && c != '*') return std::nullopt;
  }
  for (char c : origin.scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  return origin;
}

}  // namespace

std::string default_allowed_origins(const std::string& environment_host) {
  // Both entries are needed, because a wildcard entry does not cover the bare host.
  return "https://" + environment_host + " https://*." + environment_host;
}

OriginAllowList OriginAllowList::parse(const std::string& setting_text) {
  OriginAllowList list;
  std::vector<std::string> words;
  // Commas separate as well. Separators at either end leave an empty word, which parse_origin
  // rejects.
  boost::algorithm::split(words, setting_text, boost::algorithm::is_any_of(" \t\n,"), boost::algorithm::token_compress_on);
  for (const std::string& word : words) {
    std::optional<Origin> origin = parse_origin(word);
    if (!origin) continue;
    Entry entry{origin->scheme, origin->host, false, origin->port};
    if (boost::algorithm::starts_with(entry.host, "*.")) {
      entry.host = entry.host.substr(2);
      entry.subdomains = true;
    }
    if (entry.host.empty() || entry.host.find('*') != std::string::npos) continue;
    list.entries_.push_back(std::move(entry));
  }
  return list;
}

bool OriginAllowList::allows(const std::string& origin_text) const {
  std::optional<Origin> origin = parse_origin(origin_text);
  if (!origin || origin->host.find('*') != std::string::npos) return false;
  for (const Entry& entry : entries_) {
    // Ports are compared as text and no default is filled in: an entry without a port does not
    // match an origin that spells out ":443".
    if (entry.scheme != origin->scheme || entry.port != origin->port) continue;
    if (entry.subdomains) {
      // The added dot ties the match to a label boundary. For example.com, "a.example.com" passes
      // and "notexample.com" does not; the length test demands at least one character before the
      // dot.
      if (origin->host.size() > entry.host.size() + 1 && boost::algorithm::ends_with(origin->host, "." + entry.host))
        return true;
    } else if (origin->host == entry.host) {
      return true;
    }
  }
  return false;
}

bool is_loopback_host(const std::optional<std::string>& host_header, uint16_t port) {
  if (!host_header) return false;
  const std::string host = boost::algorithm::to_lower_copy(*host_header);
  const std::string suffix = ":" + std::to_string(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    // Compares the whole value, so with port 6427 "localhost" and "LOCALHOST:6427" pass, while
    // "localhost:80" and "localhost.example.com" do not.
    if (host == name || host == name + suffix) return true;
  }
  return false;
}

std::optional<std::string> refusal_reason(const HttpRequest& request, uint16_t port, const OriginAllowList& origins) {
  if (!is_loopback_host(request.header("Host"), port)) return std::string("Host not allowed.");
  // A header that is present but empty is still checked, and fails to parse; only an absent Origin
  // skips the list.
  if (std::optional<std::string> origin = request.header("Origin"); origin && !origins.allows(*origin))
    return std::string("Origin not allowed.");
  return std::nullopt;
}

}  // namespace Vantrel
