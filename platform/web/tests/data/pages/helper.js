var helperLoaded = "yes";
orderContext.takeValue_forKey_(document.title, "title");
