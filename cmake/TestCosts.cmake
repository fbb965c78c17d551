# Read by ctest after each folder's tests are listed (TEST_INCLUDE_FILES, CMakeLists.txt): the
# seconds each long test took in an 8-core run under load. With no timings of its own (a fresh
# clone, CI) ctest starts tests in the order they are listed, so a long test listed late runs on
# alone at the end on a small machine; with these it starts the long ones first. Names that are
# gone are passed over. Refresh from a full run's timings:
#   awk 'NF==3 && $3>=10 {printf "  %s %d\n", $1, $3+0.5}' \
#     build-test/Testing/Temporary/CTestCostData.txt | sort -k2 -n -r
set(zd_test_costs
  app.ZendraGeometryEndToEnd.SharpenImageSizeAndRotationSaveWhatTheAlgorithmsGiveAndCancelKeepsThePhoto 169
  app.ZendraPrintEndToEnd.APhotoPrintsThroughTheQueueAndIntoATypedPdfAtTheSamePlace 109
  app.ZendraPackage.TheDebianPackageHoldsTheInstalledTreeAndItsLibraries 108
  app.ZendraKill.EveryTabComesBackWithItsLastStepAfterAKillAtAnyMoment 105
  app.ZendraCropTextEndToEnd.RedSelectedFilledWarpedTypedAndReopenedFromTheProject 96
  imaging.HistoryTest.BeforeBlockUndoGivesTheBytesOfTheFullReplay 90
  app.ZendraBatchEndToEnd.TwentyPhotosBecomePngAndASecondRunAsksOnceNoKeepsYesReplaces 86
  app.ZendraCropTextEndToEnd.TypedWordTransformedCornerAndCropAreSavedAsDoneHere 85
  ui.UiResourcesTest.AnyMissingOrDamagedPictureFailsTheLoad 76
  app.ZendraBatchEndToEnd.AnImageSizeStepAskedAsLongSideGivesEveryPhotoThatLongSide 61
  platform.HeadlessWindow.PostsThroughAPosterFailOnceTheWindowIsGone 52
  app.ZendraEditor.EditsThroughMenusKeysAndClipboardSaveTheSamePixelsAsTheStepsDoneDirectly 51
  app.ZendraCropTextEndToEnd.ARatioPresetHoldsTheCropFrameAndTheFreeCropResamplesTheQuad 51
  batch.JpegSaveDialog.FileNameSuffixesFollowTheLastRun 49
  app.ZendraToolsEndToEnd.StrokesUndoLayerBlendSelectionFillHistoryRowsAndSave 46
  app.ZendraBatchEndToEnd.AHistorySavedAsASchemeReachesTheSchemeFolderAndTheInstantFilterAppliesItAtHalf 44
  app.ZendraDialogEndToEnd.BrightnessContrastPreviewOkSaveAndApplyThenCancelKeepTheFile 43
  app.ZendraAlbumLaunchersEndToEnd.BatchToPngThreeDToMpoAndRenameFromTheGrid 43
  app.ZendraBatchEndToEnd.ASchemeSavedFromTheHistoryReachesTheUsersFolderTheInstantFilterAndTheBatch 40
  app.SearchEndToEnd.ACatalogueMadeWithTheMouseListsItsPhotosIsSetUpAgainAndRemoved 40
  app.ZendraBadInput.EveryCaseThroughZendraO 39
  app.ZendraCrash.AKillWhileALargePhotoOpensBringsItsTabBackWholeOrNotAtAll 38
  app.ZendraBatchEndToEnd.TheJpegOptionsDialogSavesCopiesWithTheTablesOfTheTypedQuality 35
  app.ZendraDialogEndToEnd.HdrMergeOfThreeJpegsFromTheFileMenuOpensTheMergeInANewTab 31
  app.ZendraAlbumLaunchersEndToEnd.PropertyDialogWritesTheModelAndTheMapButtonOpensTheAddress 29
  app.ZendraBatchEndToEnd.CtrlSWithTheWeb200KBPresetWritesAtMost200KBAndKeepsTheCameraMake 28
  app.ZendraLists.WheelAndThumbDragScrollTheListAndTheTreeByExactAmounts 27
  algorithms.ImageSizeExact.HelpersKeepEveryByte 27
  app.SearchEndToEnd.TheScanScopeChosenInItsDialogIsKeptByARestart 26
  app.SearchEndToEnd.ATagFromTheTagDialogIsAnAlbumAtOnce 26
  app.ZendraDialogEndToEnd.ColourAdjustmentFromTheColourMenuSavesWhatTheAlgorithmGives 24
  app.SearchEndToEnd.ANoiseStackOfThreePhotosOpensANewTab 24
  app.SearchEndToEnd.AMonthAlbumListsThePhotosTakenInThatMonthOnly 24
  app.ZendraDialogEndToEnd.WhiteBalanceByAClickOnAGreyPatchSavesWhatTheAlgorithmGives 23
  raster.RasterTif.DecodesWhatImageMagickWrites 22
  raster.RasterPng.DecodesEveryKindImageMagickWrites 22
  app.SearchEndToEnd.APhotoDraggedOntoATagAlbumsRowTakesTheTag 22
  batch.BatchPrint.PrintsTheArrangedSheetsAfterThePreparation 21
  app.ZendraVisualVariantsEndToEnd.ATileClickedAndOkSavesWhatApplyTablesGives 21
  app.ZendraDragDrop.APhotoDraggedOntoTheOtherProgramsFolderRowMovesThere 20
  app.SearchEndToEnd.ARenamedPlaceKeepsItsNameAfterARestart 20
  app.ZendraCrash.KilledRunComesBackWithTheExactPixelsOfEachTabsLastStep 19
  app.CrashStatusTest.RecoveryTable 19
  app.ZendraAntiShakeEndToEnd.MenuItemOkIsOneLayerStepAndUndoIsExact 18
  imaging.HistoryTest.RoomMadeAheadLeavesTheFileTheRecordsAndTheReplaysAsWithout 17
  raster.GifCodec.DecodesImageMagickVariants 16
  print.SinglePrint.AQueueRemovedAfterTheSetUpIsAFailedPrint 16
  app.ZendraStartScreen.DrawsTheAlbumPageRunsTheSettingsDialogAndClosesByItsButton 16
  app.ZendraStart.MissingOrDamagedDataRefusesTheStartWithTheInitText 16
  app.ZendraMenu.MenuChoiceIsReportedAndTheCloseQuestionsAnswerComesBack 16
  app.ZendraAlbum.ThumbnailsViewSizeKeptCopyPasteWithTheQuestionAndTrash 16
  raster.WbmpCodec.ReadsAndWritesWithImageMagick 15
  imaging.ImageInfo.RewritesKeepTextsAndColourSpaceAndLeaveValidExif 15
  app.ZendraInstall.OpenWithRunsTheExecLineOnAPathWithBlanks 15
  app.ZendraFrame.TitleDoubleClickAsksForMaximiseAndTitleDragMovesTheWindow 15
  app.SearchEndToEnd.APhotoNearSydneyIsListedUnderTheCitysName 15
  algorithms.NoiseReduction.HelpersDoNotChangeTheResult 15
  raster.RasterJpgLarge.FullAndDcOnlyDecodesMatchDjpeg 14
  raster.GifCodec.LocalTablesAndFramePositionsOnTheScreen 14
  print.BatchPrintCups.ThreeSheetsWithTheCopiesWhereTheLayoutPutThem 14
  imaging.Orientation.ThePictureAtScreenSizeCoversTheUprightSizeAndStandsUp 14
  imaging.Orientation.EveryOrientationLoadsUprightAsImageMagickTurnsIt 14
  batch.SavePanel.PresetRowSavesAtOnceWithinItsSize 14
  app.ZendraStartBox.ConfigThatCannotBeWrittenIsSaidAndTheStartGoesOn 14
  app.ZendraAlbumLaunchersEndToEnd.BatchPrintOfThreePhotosWithTwoCopiesEachGivesThreeSheets 14
  algorithms.BandRunStress.BandRunsOverlappingAStopOfTheWorker 14
  imaging.Orientation.ReadFromTheJpegsOwnExifBlock 13
  imaging.ImageInfo.AddTag 13
  app.ZendraScreen.ShowsPatternAndTextUnderXvfbAndEndsOnEscapeOrClose 13
  app.ZendraMainScreen.ShowsTheStripWithTheAlbumTabAndThePhotosTabAndThePhoto 13
  raster.BmpCodec.WritesFilesImageMagickReads 12
  raster.BmpCodec.DecodesImageMagickVariants 12
  editor.CanvasThreads.TheRenderThreadDrawsWhileTheUiThreadComposes 12
  app.ZendraStartBox.TemporaryFolderOnAFullDisk 12
  app.ZendraStartBox.DataFolderThatCannotBeMade 12
  algorithms.HelperCount.SmartEnlargementIsTheSameWithAndWithoutHelpers 12
  album.PhotoRecordBuilder.FieldsFromExif 12
  ui.UiResourcesTest.AppResourcesStartUp 11
  raster.PcxCodec.WritesFilesImageMagickReads 11
  platform.JpegTransform.MatchesJpegtranAndDropsOrientation 11
  batch.BatchPrint.AFailedPreparationNamesThePhotoAndPrintsNothing 11
  app.ZendraCommandLine.TheUninstallRunKeepsTheUsersSettings 11
  algorithms.LaplacianMatting.HelpersDoNotChangeTheResult 11
  raster.IcoCodec.WritesIconsImageMagickReads 10
  raster.GifCodec.PalettePicturesRoundTripAndImageMagickReadsThem 10
  imaging.RawDecoder.FlashFiredIsBitZeroOfTheExifFlashCode 10
  app.ZendraInstall.TheDesktopKnowsTheProjectTypeAndOpensPhotosWithZendra 10
  app.MainWindow.GoAlbumShowsOnceTheAlbumsTabHasScrolledAwayAndBringsItBack 10
)
while(zd_test_costs)
  list(POP_FRONT zd_test_costs zd_name zd_cost)
  set_tests_properties(${zd_name} PROPERTIES COST ${zd_cost})
endwhile()
