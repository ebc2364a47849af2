#pragma once
// Names of the owner's services that the data model needs: the own service's
// mail domains, the pseudo-domain of the second service's numeric ids and the
// client web site. Avatar addresses use the same domains.

namespace Zorq {

// Every mail domain of the own service ends in ".zu"; its main one is "zorq.zu".
inline constexpr char kMailTopLabel[] = "zu";
inline constexpr char kMainMailLabel[] = "zorq";
inline constexpr char kCorporateMailDomain[] = "corp.zorq.zu";

// Numeric ids of the second service are written "<number>@uin.pexa".
inline constexpr char kOscarPseudoDomain[] = "uin.pexa";
inline constexpr char kOscarTopLabel[] = "pexa";

// About pages of the peers' clients live under this address.
inline constexpr char kClientSiteBaseUrl[] = "https://agent.zorq.example";

}  // namespace Zorq
