/*
 * Replaces an account's keys in two stages. Begin makes the key material and the words in memory;
 * Execute checks the form, has an operation admitted and hands over to Commit, which wraps that
 * same material under the next epoch, proves the change, stages it and lets the pending store
 * carry it through. The caller carries the AccountStartOver between the two stages, and a failed
 * Execute leaves it intact for another try.
 */
#include "core/usecases/account/account_start_over_use_case.h"

#include <algorithm>
#include <cstdint>

#include "core/data/consts/errors.h"
#include "core/usecases/account/account_key_change.h"
#include "core/data/models/action_target.h"
#include "core/data/models/recovery_target.h"

namespace hollvane::usecases {

namespace {

constexpr char kStartOverPath[] = "/account/start-over";

}  // namespace

AccountStartOver AccountStartOverUseCase::Begin() {
  adapters::e2e::AccountKeys made = d_.kek->NewAccountKeys();
  RecoveryWords words = NewRecoveryWords(*d_.bip39, *d_.random, made.Recovery);
  return AccountStartOver(std::move(words), std::move(made.Master), std::move(made.Secrets));
}

Error AccountStartOverUseCase::Execute(const Context& ctx, AccountStartOver& keys, const AccountStartOverForm& form) {
  std::lock_guard<std::mutex> lock(mu_);
  HV_ASSIGN_OR_RETURN(const std::string handle,
                      CheckConfirmedKeyChange(form.Current, form.Handle, form.Confirm, keys, form.Answers));
  HV_RETURN_IF_ERROR(RequireStrongAccountPassword(ctx, *d_.state, *d_.password, form.Password, handle));
  // Comes after the form checks because starting an operation cancels the one that is running: a
  // mistyped handle or a weak password must not have that effect.
  HV_ASSIGN_OR_RETURN(const models::AccountOperation op, d_.operation->Execute(ctx));
  return Commit(op, keys, form, handle);
}

Error AccountStartOverUseCase::Commit(const models::AccountOperation& op, AccountStartOver& keys,
                                      const AccountStartOverForm& form, const std::string& handle) {
  // The operation's own context is used from here on, so that a newer operation or a sign-out
  // stops this one as well.
  const Context& ctx = op.Context;
  HV_ASSIGN_OR_RETURN(const models::AccountAuthSnapshot snap,
                      KeyChangeSnapshot(ctx, *d_.repository, *d_.snapshot, form.Account));
  const models::NativeAccount& old = snap.Account;

  // One key serves the preparation and the staged change, so a resumed commit repeats the same
  // request instead of making a second one.
  const std::string request_key = d_.idempotency->New();
  HV_ASSIGN_OR_RETURN(const models::AccountCredentialPreparation prepared,
                      d_.prepare->Execute(ctx, {old, models::CredentialChangeStartOver, snap.Session.Access,
                                                request_key, handle, form.Password}));
  // The action names exactly one credential operation; a shorter id could
  // only be padded into another one.
  if (prepared.OperationID.size() < 16) return consts::ErrAccountChangedDuringKeyChange;

  // The three wraps below and next_master must carry this same epoch, for example 2 for an account
  // that is at 1.
  const uint32_t epoch = old.KeyEpoch + 1;
  const models::Key& master = keys.MasterKey();
  models::NativeAccount next = old;
  next.KeyEpoch = epoch;
  const auto public_key = d_.hpke->PublicKey(keys.Secrets().X25519Private);
  next.PublicKey.assign(public_key.begin(), public_key.end());
  HV_ASSIGN_OR_RETURN(next.Password, d_.kek->WrapMasterWithPassword(master, epoch, form.Password));
  next.Recovery = d_.kek->WrapMasterWithRecovery(master, epoch, keys.Recovery());
  next.Secrets = d_.kek->WrapAccountSecrets(keys.Secrets(), epoch, master);
  // next began as a copy of old, so a wrap left by an earlier key change would otherwise travel
  // along.
  next.PreviousMaster.clear();
  const auto recovery_public_key = d_.recovery->PublicKey(keys.Recovery());
  next.RecoveryPublicKey.assign(recovery_public_key.begin(), recovery_public_key.end());
  next.RecoveryGeneration = old.RecoveryGeneration + 1;

  models::ActionTarget target = old.ActionTarget(models::ActionStartOver);
  auto part = std::make_shared<models::ActionStartOverTarget>();
  std::copy_n(prepared.OperationID.begin(), part->OperationID.size(), part->OperationID.begin());
  part->AuthKeyID = prepared.AuthKeyID;
  // next must be complete by here: the target to be proven is derived from it, and the same next
  // is staged below.
  part->KeySet = next.CredentialTarget(prepared);
  part->ConfirmHandle = handle;
  target.StartOver = part;
  const models::MasterKey next_master{master, epoch};
  HV_ASSIGN_OR_RETURN(const models::AccountPending record,
                      ProveAndStageKeyChange(*d_.prove, *d_.pending, *d_.idempotency, *d_.clock,
                                             {op, snap, handle, form.Current, request_key, target, next,
                                              kStartOverPath, models::ActionStartOver, next_master}));
  AccountInfoOutcome continued = d_.pending->Continue({op, record, form.Password}, nullptr);
  // master refers into keys, so nothing may use it after this wipe.
  if (!continued.Err) keys.Forget();
  return continued.Err;
}

}  // namespace hollvane::usecases
