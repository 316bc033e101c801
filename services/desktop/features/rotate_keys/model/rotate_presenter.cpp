/*
 * Joins the shared account view to the rotation and sign-in use cases. Prove and Rotate build
 * their form from the view through Form, call the rotator and then pass the error to the view's
 * reload; SyncEpoch signs in and puts the result into the view.
 */
#include "services/desktop/features/rotate_keys/model/rotate_presenter.h"

#include "core/data/consts/errors.h"
#include "core/data/models/secret_bytes.h"

namespace hollvane::features::rotate_keys {

bool RotatePresenter::Wanted() const { return rotator_ != nullptr && account_->View().Changeable(); }

uint32_t RotatePresenter::Epoch() const {
  const entities::account::AccountView view = account_->View();
  // With no account shown the key version is not read at all.
  if (view.ID() <= 0) return 1;
  return view.Account.KeyVersion.Epoch;
}

usecases::AccountRotateKeysForm RotatePresenter::Form(const std::string& password) const {
  const entities::account::AccountView view = account_->View();
  usecases::AccountRotateKeysForm form;
  form.Account = view.ID();
  form.Handle = view.Handle();
  // The confirmation is filled from the view too, so the use case gets matching handles without
  // the user typing one.
  form.Confirm = view.Handle();
  form.Current = password;
  return form;
}

Error RotatePresenter::Prove(const Context& ctx, usecases::AccountRotateKeys& keys,
                             const std::string& password) const {
  usecases::AccountRotateKeysForm form = Form(password);
  const Error err = rotator_->Prove(ctx, keys, form);
  // Wipes only the form's copy; the caller still has to wipe the password it passed in.
  models::WipeBuffer(form.Current);
  // Nothing changed by a check; only a refusal may tell of a newer state.
  if (err) account_->ReloadAfterKeyChange(ctx, err);
  return err;
}

Error RotatePresenter::Rotate(const Context& ctx, usecases::AccountRotateKeys& keys, const std::string& password,
                              const std::array<std::string, 3>& answers) const {
  usecases::AccountRotateKeysForm form = Form(password);
  form.Answers = answers;
  const Error err = rotator_->Execute(ctx, keys, form);
  models::WipeBuffer(form.Current);
  return account_->ReloadAfterChange(ctx, err);
}

Error RotatePresenter::SyncEpoch(const Context& ctx, const std::string& handle, const std::string& password) const {
  if (!sign_in_) return consts::ErrSignInUnavailable;
  usecases::AccountInfoOutcome signed_in = sign_in_->Execute(ctx, handle, password, nullptr);
  // A failed sign-in returns before the view is touched, so it keeps showing what it did.
  if (signed_in.Err) return signed_in.Err;
  (void)account_->Set(signed_in.Info, Error());
  (void)account_->Reload(ctx);
  return Error();
}

}  // namespace hollvane::features::rotate_keys
