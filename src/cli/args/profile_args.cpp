/*
 * Declares the set and release subcommands under profile and turns the parsed matches back into a
 * ProfileArgs. Both halves meet in the command names and argument ids, so a string changed in one
 * must change in the other.
 */
#include "cli/args/profile_args.hpp"

#include <utility>

namespace kesp::cli {

void ProfileArgs::add_subcommands(args::Command& profile) {
  {
    args::Command set("set", "");
    set.arg(args::Arg::positional_arg("profile", args::Kind::Text,
                                      "high: block everything; medium: block what no rule "
                                      "allows; low: block inbound only; off: firewall off")
                .one_of({"high", "medium", "low", "off"})
                .required_arg());
    // Typed as --for, but from_matches() looks it up by the id duration.
    set.arg(args::Arg::option("duration", args::Kind::Text,
                              "Return to the current profile after this time (e.g. 15m, 1h; at "
                              "most 24h)")
                .with_long("for"));
    set.about = "Switch the profile. The first switch saves the original firewall state";
    profile.sub(std::move(set));
  }
  {
    args::Command release("release", "");
    release.about = "Restore the original firewall state and stop managing the profile";
    profile.sub(std::move(release));
  }
}

std::expected<ProfileArgs, args::ReadError> ProfileArgs::from_matches(
    const args::Matches& profile) {
  ProfileArgs out;
  const std::string* name = profile.subcommand_name();
  // No subcommand is a valid call, so command stays empty and no error is returned.
  if (name == nullptr || profile.subcommand() == nullptr) return out;
  const args::Matches& m = *profile.subcommand();
  if (*name == "set") {
    // The declaration already makes this word required; the reader still passes its absence on as
    // an error.
    auto word = m.required("profile");
    if (!word) return std::unexpected(std::move(word.error()));
    out.command = Set{std::move(*word), m.value("duration")};
  } else if (*name == "release") {
    out.command = Release{};
  }
  return out;
}

}  // namespace kesp::cli
