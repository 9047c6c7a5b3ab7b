#pragma once
// Which Google account an access token speaks for, as Drive's "about"
// resource names it.
#include <string>

#include "base/json.hpp"
#include "drive/request.hpp"

namespace velmor::drive {

struct Account {
  std::string email;  // empty when Drive gives none
  std::string name;
  bool operator==(const Account&) const = default;
};

// {"email", "name"}, in that order.
Json to_json(const Account& account);

// One GET, never tried again. Throws CommandError: the transport's text;
// "Drive about <status>" for any status outside 2xx, a refused token
// included (the caller decides what a refusal means); or the decode text.
Account account(const GoogleEndpoints& endpoints, const std::string& access_token, HttpLimits limits = {});

}  // namespace velmor::drive
