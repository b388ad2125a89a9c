#pragma once

// The parts of the Windows Firewall COM interfaces (INetFwPolicy2, INetFwRules, INetFwRule,
// IEnumVARIANT) that the backend uses, as plain C++ interfaces. The COM glue implements them on
// Windows; the simulated system firewall implements them elsewhere. Every object is owned by
// its caller and released when dropped.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace kesp::windows::firewall {

// HRESULTs the backend itself tells apart.
inline constexpr std::uint32_t kSOk = 0x00000000;
inline constexpr std::uint32_t kENotImpl = 0x80004001;
inline constexpr std::uint32_t kEPointer = 0x80004003;
inline constexpr std::uint32_t kEFail = 0x80004005;
inline constexpr std::uint32_t kEInvalidArg = 0x80070057;
inline constexpr std::uint32_t kEAccessDenied = 0x80070005;
inline constexpr std::uint32_t kRpcEChangedMode = 0x80010106;
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) and HRESULT_FROM_WIN32(ERROR_NOT_FOUND): what a
// lookup by name gives for a rule that is not there.
inline constexpr std::uint32_t kFileNotFound = 0x80070002;
inline constexpr std::uint32_t kElementNotFound = 0x80070490;

// NET_FW_PROFILE_TYPE2 values.
inline constexpr std::int32_t kProfileDomain = 1;
inline constexpr std::int32_t kProfilePrivate = 2;
inline constexpr std::int32_t kProfilePublic = 4;

// VARIANT_BOOL values.
inline constexpr std::int16_t kVariantTrue = -1;
inline constexpr std::int16_t kVariantFalse = 0;

// One failed call: its HRESULT and the description the call left behind (the error information
// object's text, else the system's message for the HRESULT), taken on the failing thread right
// after the call. `call` names the failing step when one interface method stands for two COM
// calls (the collection's enumerator and its IEnumVARIANT query).
struct ComFailure {
  std::uint32_t hresult = kEFail;
  std::string description;
  std::string_view call;
};

template <class T>
using ComResult = std::expected<T, ComFailure>;
using ComStatus = ComResult<void>;

inline std::unexpected<ComFailure> com_fail(std::uint32_t hresult, std::string description,
                                            std::string_view call = {}) {
  return std::unexpected<ComFailure>(ComFailure{hresult, std::move(description), call});
}

// INetFwRule. Texts are UTF-8 here; the COM glue converts them from and to UTF-16.
class RuleObject {
 public:
  virtual ~RuleObject() = default;

  virtual ComResult<std::string> name() = 0;
  virtual ComResult<std::string> description() = 0;
  virtual ComResult<std::string> grouping() = 0;
  virtual ComResult<std::string> application_name() = 0;
  virtual ComResult<std::string> service_name() = 0;
  virtual ComResult<std::int32_t> direction() = 0;
  virtual ComResult<std::int32_t> action() = 0;
  virtual ComResult<std::int32_t> protocol() = 0;
  virtual ComResult<std::string> local_ports() = 0;
  virtual ComResult<std::string> remote_ports() = 0;
  virtual ComResult<std::string> remote_addresses() = 0;
  virtual ComResult<std::int16_t> enabled() = 0;  // VARIANT_BOOL as given
  virtual ComResult<std::int32_t> profiles() = 0;

  virtual ComStatus set_name(std::string_view v) = 0;
  virtual ComStatus set_description(std::string_view v) = 0;
  virtual ComStatus set_grouping(std::string_view v) = 0;
  virtual ComStatus set_application_name(std::string_view v) = 0;
  virtual ComStatus set_service_name(std::string_view v) = 0;
  virtual ComStatus set_direction(std::int32_t v) = 0;
  virtual ComStatus set_action(std::int32_t v) = 0;
  virtual ComStatus set_protocol(std::int32_t v) = 0;
  virtual ComStatus set_local_ports(std::string_view v) = 0;
  virtual ComStatus set_remote_ports(std::string_view v) = 0;
  virtual ComStatus set_remote_addresses(std::string_view v) = 0;
  virtual ComStatus set_enabled(std::int16_t v) = 0;  // VARIANT_BOOL
  virtual ComStatus set_profiles(std::int32_t v) = 0;
};

// One step of IEnumVARIANT::Next with one element: the end, an element that is no rule (not an
// IDispatch, or no INetFwRule behind it), or a rule.
struct EnumStep {
  bool end = false;
  std::unique_ptr<RuleObject> rule;  // null and !end: an element to pass over
};

// IEnumVARIANT over INetFwRules.
class RuleEnumerator {
 public:
  virtual ~RuleEnumerator() = default;
  virtual ComResult<EnumStep> next() = 0;
};

// INetFwRules.
class RulesCollection {
 public:
  virtual ~RulesCollection() = default;
  virtual ComResult<std::int32_t> count() = 0;
  // _NewEnum and its IEnumVARIANT query; a failure of the query has `call` "IEnumVARIANT cast".
  virtual ComResult<std::unique_ptr<RuleEnumerator>> new_enum() = 0;
  virtual ComStatus add(RuleObject& rule) = 0;
  virtual ComStatus remove(std::string_view name) = 0;
  virtual ComResult<std::unique_ptr<RuleObject>> item(std::string_view name) = 0;
};

// INetFwPolicy2, with the creation of new NetFwRule objects beside it.
class PolicyObject {
 public:
  virtual ~PolicyObject() = default;
  virtual ComResult<std::unique_ptr<RulesCollection>> rules() = 0;
  virtual ComResult<std::unique_ptr<RuleObject>> create_rule() = 0;

  virtual ComResult<std::int16_t> firewall_enabled(std::int32_t profile_type) = 0;
  virtual ComResult<std::int32_t> default_inbound_action(std::int32_t profile_type) = 0;
  virtual ComResult<std::int32_t> default_outbound_action(std::int32_t profile_type) = 0;
  virtual ComStatus set_firewall_enabled(std::int32_t profile_type, std::int16_t v) = 0;
  virtual ComStatus set_default_inbound_action(std::int32_t profile_type, std::int32_t v) = 0;
  virtual ComStatus set_default_outbound_action(std::int32_t profile_type, std::int32_t v) = 0;
};

// COM on one thread, and the class NetFwPolicy2.
class ComRuntime {
 public:
  virtual ~ComRuntime() = default;
  // CoInitializeEx(COINIT_MULTITHREADED) for the calling thread. Gives whether this call must be
  // balanced by uninit_thread (false for RPC_E_CHANGED_MODE, which is accepted).
  virtual ComResult<bool> init_thread() = 0;
  virtual void uninit_thread() = 0;
  // CoCreateInstance of NetFwPolicy2 (in-process server) for INetFwPolicy2.
  virtual ComResult<std::unique_ptr<PolicyObject>> open_policy() = 0;
};

}  // namespace kesp::windows::firewall
