/*
 * Asks Drive whom an access token belongs to and turns the answer into an Account, which to_json
 * can write out.
 */
#include "drive/account.hpp"

#include "base/error.hpp"
#include "drive/records.hpp"

namespace velmor::drive {

Json to_json(const Account& account) {
  Json out = Json::object();
  out["email"] = account.email;
  out["name"] = account.name;
  return out;
}

Account account(const GoogleEndpoints& endpoints, const std::string& access_token, HttpLimits limits) {
  const Session session = Session::make(endpoints, access_token, limits);
  const HttpOutcome out =
      send_once(session, {"GET", endpoints.api_base + "/about?fields=" + percent_encode("user(displayName,emailAddress)")});
  // Without a reply there is no status to read, so the transport's failure has to be handled
  // first.
  if (!out.reply) throw CommandError(out.error);
  if (!is_success(out.reply->status)) throw CommandError("Drive about " + status_text(out.reply->status));
  const About about = decode_about(out.reply->body);
  Account result;
  // A reply without a user gives empty strings, not an error.
  if (about.user) {
    result.email = about.user->email_address.value_or("");
    result.name = about.user->display_name.value_or("");
  }
  return result;
}

}  // namespace velmor::drive
