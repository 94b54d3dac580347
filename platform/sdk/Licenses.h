#pragma once
// The marketplace's purchase records (MKTLicense) with their product and
// subscription, the advertisement (MKTAd), and the SDK's date parser for the
// records' ISO 8601 texts. Plain values; any thread.
#include <QImage>

#include <chrono>
#include <optional>
#include <string>

namespace Vantrel::Platform {

struct MKTVendor {
  std::string name;
};

struct MKTProduct {
  std::optional<std::string> name;
  std::optional<MKTVendor> vendor;
  std::optional<std::string> imageUrl;
};

struct MKTPaymentProfile {
  std::optional<std::string> paymentType;  // "credit_card" for a card
  std::optional<std::chrono::system_clock::time_point> expiresAt;
};

struct MKTSubscription {
  std::optional<std::string> manageUrl;
  std::optional<std::string> currentPeriodEndsAt;  // ISO 8601
  // Present: the subscription ends with the period, when true.
  std::optional<bool> cancelAtEndOfPeriod;
  bool inViolationOfContract = false;
  std::optional<MKTPaymentProfile> paymentProfile;
};

struct MKTLicense {
  MKTLicense() = default;
  // A licence of a product known by name only, without subscription.
  MKTLicense(std::string id, std::string productName) : identifier(std::move(id)) { product.name = std::move(productName); }
  std::string identifier;
  MKTProduct product;
  std::optional<MKTSubscription> subscription;
};

struct MKTAd {
  std::string identifier;
  std::string title;
  std::string url;
  std::string callToActionURL{};
  QImage image{};  // null: the advertisement has no picture
};

// withISO8601String: "YYYY-MM-DDTHH:MM:SS" with an optional fraction of a
// second and a zone ("Z", "+HH:MM", "+HHMM" or "-" forms), nothing else; every
// field in its range (the day within its month). None for anything else.
std::optional<std::chrono::system_clock::time_point> dateWithISO8601String(const std::string& text);

}  // namespace Vantrel::Platform
