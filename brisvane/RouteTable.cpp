/*
 * Derives HTTP routes from selector names by text rewriting alone. The letters before the first
 * capital or underscore become the method; each later capital or underscore opens a new path
 * segment.
 */
#include "brisvane/RouteTable.h"

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/erase.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/regex.hpp>

namespace Vantrel {

namespace {

const char* const kIdSegment = "([-_A-Za-z0-9]+)";

}  // namespace

std::vector<std::string> selector_names_of_protocol() {
  return std::vector<std::string>(kRESTServiceSelectorNames.begin(), kRESTServiceSelectorNames.end());
}

Route route_for_selector_name(const std::string& name) {
  const boost::regex kSeparator("([A-Z_])");
  Route route;
  route.selector_name = name;
  boost::smatch first;
  std::string rest = name;
  if (boost::regex_search(name, first, kSeparator)) {
    route.method = boost::algorithm::to_upper_copy(name.substr(0, static_cast<std::size_t>(first.position())));
    rest = name.substr(static_cast<std::size_t>(first.position()));
  } else {
    route.method = boost::algorithm::to_upper_copy(name);
    rest.clear();
  }
  std::string path = boost::regex_replace(rest, kSeparator, "/$1");
  // Lower-casing comes before the id pattern goes in, as it would otherwise turn the pattern's A-Z
  // into a-z.
  boost::algorithm::to_lower(path);
  boost::algorithm::erase_all(path, ":");
  route.path = path;
  if (path.find('_') != std::string::npos) {
    std::string pattern = path;
    // Ids inside the path are replaced first, then one at the end, as in "/v1/projects/_". The
    // inserted pattern contains no "/_", so the second pass leaves it intact.
    boost::algorithm::replace_all(pattern, "/_/", std::string("/") + kIdSegment + "/");
    boost::algorithm::replace_all(pattern, "/_", std::string("/") + kIdSegment);
    route.path_regex = pattern;
  }
  return route;
}

}  // namespace Vantrel
