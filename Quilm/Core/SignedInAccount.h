#pragma once

#include <QString>
#include <optional>

/**
 * @brief Who is signed in, as the shared services need it. The account service implements it; the
 * composition root installs it. Without one nobody counts as signed in.
 */
class SignedInAccount
{
public:
    virtual ~SignedInAccount() = default;
    /** @brief The e-mail of the account that is signed in now; none when nobody is (also while a sign-in needs renewing). */
    [[nodiscard]] virtual std::optional<QString> signedInEmail() const = 0;
};
