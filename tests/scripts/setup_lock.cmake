# scripts/setup's wait for the package manager's locks, run against stand-ins for apt-get,
# dpkg and dpkg-query in a mount namespace of its own (as root; skipped otherwise). Host
# tools only: not part of the armhf run.
if(NOT CMAKE_CROSSCOMPILING)
  foreach(name IN ITEMS
      LockOfTheSameInodeOnAnotherFilesystemIsNotWaitedFor
      FlockIsNotWaitedFor
      HeldLockIsWaitedForOnceForTheWholeBudget
      OfdLockIsWaitedFor
      ReleasedLockEndsTheWait
      HolderOutsideThePidNamespaceIsWaitedFor
      WithoutLockTableFailedInstallUpdatesAndInstallsAgain
      WithoutLockTableUpdateIsRetriedWhileTheListsAreLocked
      WithoutLockTableRetriedUpdateShowsAptsErrorOnce
      WithoutLockTableAptsErrorIsShownAgainWhenTheBudgetEnds
      BudgetStartsAfterThePackageCheck)
    add_test(NAME SetupLock.${name} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/setup_lock_test ${name})
    set_tests_properties(SetupLock.${name} PROPERTIES TIMEOUT 200 SKIP_RETURN_CODE 77)
  endforeach()
  # Which of its packages setup finds missing, the real dpkg-query on a status file of the
  # test's own.
  foreach(name IN ITEMS
      OneQueryFindsTheMissingPackages
      ArmhfNamesAreCheckedForTheirArchitecture)
    add_test(NAME SetupPackages.${name} COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/setup_lock_test ${name})
    set_tests_properties(SetupPackages.${name} PROPERTIES TIMEOUT 200 SKIP_RETURN_CODE 77)
  endforeach()
endif()
